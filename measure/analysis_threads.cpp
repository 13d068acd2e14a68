/*
 * Keeps a limit per thread; nested guards each restore the one they found.
 */
#include "analysis_threads.h"

namespace {

thread_local int threads = 2;

}  // namespace

int analysisThreads() { return threads; }

OneAnalysisThread::OneAnalysisThread() : before(threads) { threads = 1; }

OneAnalysisThread::~OneAnalysisThread() { threads = before; }
