#pragma once

#include <QtGlobal>

#include <atomic>

// Total body bytes of content responses handed to clients since the process started, over
// every start of the HTTP server. Written on the server's worker thread, read by the
// status page on the GUI thread; never reset.
extern std::atomic<quint64> sentBytes;
