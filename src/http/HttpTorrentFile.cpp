#include "http/HttpTorrentFile.h"

#include "http/HttpLog.h"
#include "http/HttpRequest.h"
#include "http/HttpResponseHeader.h"
#include "http/PublishedMovie.h"
#include "http/SentByteCounter.h"

HttpTorrentFile::HttpTorrentFile(const HttpRequest &request,
                                 std::shared_ptr<const PublishedMovie> movie, SentByteCounter &sent,
                                 OpenFileTable *openFiles)
    : AbstractHttpFile(request), offset1(request.offset1()), offset2(request.offset2()), sent(sent)
{
    qCDebug(lcHttp).noquote() << request.toString();
    qCDebug(lcHttp).noquote()
        << QStringLiteral("offset1: %1, offset2 %2").arg(offset1).arg(offset2);
    qCDebug(lcHttp).noquote() << "File path:" << requestPath;

    if (movie && !file.open(movie, openFiles))
        qCDebug(lcHttp).noquote() << "Cannot open" << movie->path() << ':' << file.errorString();
}

HttpTorrentFile::~HttpTorrentFile()
{
    qCDebug(lcHttp) << "HttpTorrentFile closed, bytes left:" << remaining;
}

void HttpTorrentFile::readData(QByteArray &out)
{
    if (state < StateHeaderSent) {
        if (file.isOpen()) {
            startResponse(out);
            // A movie shared with earlier requests is taken as it was then, which spares
            // examining the file before every request; the check after the first read shows
            // whether it still is. If not, nothing has left yet and the response starts over
            // from the file as it is now.
            if (!file.wasCurrent() && !file.isUnchanged()) {
                state = StateInitial;
                if (file.reopen())
                    startResponse(out);
            }
        }
        if (!file.isOpen()) {
            out = http404NotFound();
            state = StateContentReplied;
        }
    } else if (state == StateSourceDry) {
        out.resize(0);
    } else if (state < StateContentReplied) {
        out.resize(0); // keeps the chunk's memory for the next one
        readChunk(out);
        // An empty chunk ends the response early; the connection then closes.
    } else {
        countLastChunk();
        file.close();
        out.resize(0); // the memory goes on to the next response
        qCDebug(lcHttp) << "HttpReplied";
        state = StateHttpReplied;
    }
}

void HttpTorrentFile::startResponse(QByteArray &out)
{
    lastChunk = 0;
    out.resize(0);
    writeResponseHeader(out);
    if (headOnly)
        state = StateContentReplied;
    else if (state == StateHeaderSent && !inPieces)
        readChunk(out);
}

void HttpTorrentFile::writeResponseHeader(QByteArray &out)
{
    const qint64 size = file.version().size();
    inPieces = false;
    // A range whose end lies before its start is not a valid range; like a missing one it
    // asks for the whole file.
    if (offset2 >= 0 && offset2 < offset1)
        offset1 = offset2 = -1;

    if (offset1 < 0) {
        HttpResponseHeader response(200, "OK");
        position = 0;
        remaining = size;
        inPieces = sendsInPieces();
        response.addNumber("Content-Length", remaining);
        response.addClosingFields();
        state = StateHeaderSent;
        appendWithFirstChunkRoom(response, out);
    } else if (offset1 >= size) {
        HttpResponseHeader response(416, "Range Not Satisfiable");
        remaining = 0;
        response.addValue("Content-Length", "0");
        response.addValue("Content-Range", "bytes */" + QByteArray::number(size));
        response.addClosingFields();
        state = StateContentReplied;
        response.appendTo(out);
    } else {
        // An end past the last byte (or none) means up to the last byte.
        const qint64 last = (offset2 < 0 || offset2 >= size) ? size - 1 : offset2;
        HttpResponseHeader response(206, "Partial Content");
        position = offset1;
        remaining = last - offset1 + 1;
        inPieces = sendsInPieces();
        response.addNumber("Content-Length", remaining);
        response.addValue("Content-Range", "bytes " + QByteArray::number(offset1) + '-' +
                                               QByteArray::number(last) + '/' +
                                               QByteArray::number(size));
        response.addClosingFields();
        state = StateHeaderSent;
        appendWithFirstChunkRoom(response, out);
    }
    qCDebug(lcHttp).noquote() << out;
}

bool HttpTorrentFile::sendsInPieces() const
{
    return !headOnly && remaining > bodyChunkSize && file.handle() >= 0;
}

void HttpTorrentFile::appendWithFirstChunkRoom(const HttpResponseHeader &response,
                                               QByteArray &out) const
{
    // The first chunk follows the header in the same buffer: reserving its room now spares
    // growing (and copying) the buffer when the chunk is read. A short range needs no more
    // than its own length.
    out.reserve(response.size() + (headOnly || inPieces ? 0 : qMin(bodyChunkSize, remaining)));
    response.appendTo(out);
}

AbstractHttpFile::FilePiece HttpTorrentFile::nextPiece()
{
    if (!inPieces || state != StateHeaderSent || remaining <= lastPieceSize)
        return {};
    if (!file.isUnchanged()) {
        qCInfo(lcHttp).noquote() << "File changed while being served, response cut short:"
                                 << file.fileName();
        state = StateSourceDry;
        return {};
    }
    return {file.handle(), position, qMin(pieceSize, remaining - lastPieceSize)};
}

void HttpTorrentFile::pieceSent(qint64 bytes)
{
    position += bytes;
    remaining -= bytes;
    sent.add(quint64(bytes));
}

bool HttpTorrentFile::piecesFollow() const
{
    return inPieces && state == StateHeaderSent;
}

qint64 HttpTorrentFile::takeBack(qint64 bytes)
{
    const qint64 taken = qBound<qint64>(0, bytes, lastChunk);
    if (taken == 0)
        return 0;
    lastChunk -= taken;
    position -= taken;
    remaining += taken;
    if (state == StateContentReplied)
        state = StateHeaderSent;
    // The client takes less than a chunk at a time: the next chunks start from what it took
    // of this one, so that less is read only to be taken back again.
    chunkSize = qMax(minimumChunkSize, lastChunk);
    growChunks = false;
    return taken;
}

void HttpTorrentFile::countLastChunk()
{
    // Readers ask for the next chunk only once the last one has been written whole.
    sent.add(quint64(lastChunk));
    lastChunk = 0;
}

void HttpTorrentFile::readChunk(QByteArray &out)
{
    countLastChunk();
    if (growChunks)
        chunkSize = qMin(bodyChunkSize, 2 * chunkSize);
    growChunks = true;
    const qint64 wanted = qMin(chunkSize, remaining);
    const qint64 at = out.size();
    out.resize(at + wanted);
    qint64 got = wanted > 0 ? file.read(out.data() + at, wanted, position) : 0;
    if (got < 0) {
        qCWarning(lcHttp).noquote()
            << "Read error on" << file.fileName() << ':' << file.errorString();
        got = 0;
    }
    // Checked after reading: whatever changed the file before or during the read shows here,
    // and the chunk is dropped rather than sent as a mix of two versions.
    if (got > 0 && !file.isUnchanged()) {
        // A first chunk from a file as last seen is read again from the file as it is now.
        if (file.wasCurrent())
            qCInfo(lcHttp).noquote()
                << "File changed while being served, response cut short:" << file.fileName();
        got = 0;
    }
    out.resize(at + got);
    position += got;
    remaining -= got;
    lastChunk = got;
    if (remaining == 0) {
        qCDebug(lcHttp) << "ContentReplied";
        state = StateContentReplied;
    } else if (got == 0) {
        state = StateSourceDry;
    }
}
