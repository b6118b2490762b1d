/*
 * Defines the one counter shared by the whole process.
 */
#include "http/SentBytes.h"

std::atomic<quint64> sentBytes{0};
