#pragma once

class QThreadPool;

// The threads that wait for the session's thread to answer a question. While the session
// adds tens of thousands of torrents such a wait lasts seconds; kept apart from Qt's shared
// pool, the waits never hold up the work queued there, such as the read of the saved
// directories at start-up.
QThreadPool *sessionWaitPool();
