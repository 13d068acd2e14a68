#pragma once

// How many threads the reading and analysis of an image may use on the calling thread: two (the
// second core of every machine), or one while another thread works beside them on the same
// image (the file's hash), which the second core is then for.
int analysisThreads();

// One thread for the reading and analysis made on this thread while it lives.
class OneAnalysisThread {
public:
  OneAnalysisThread();
  ~OneAnalysisThread();
  OneAnalysisThread(const OneAnalysisThread&) = delete;
  OneAnalysisThread& operator=(const OneAnalysisThread&) = delete;

private:
  int before;
};
