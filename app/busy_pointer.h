#pragma once

// The mouse pointer of long operations. Shapes are set, not stacked: whichever busy period
// ends first puts the arrow back, and no override is left behind.
void showWaitPointer();
void showArrowPointer();

// The wait pointer for the life of the object, whatever way the work ends.
class WaitPointer {
public:
  WaitPointer() { showWaitPointer(); }
  ~WaitPointer() { showArrowPointer(); }
  WaitPointer(const WaitPointer&) = delete;
  WaitPointer& operator=(const WaitPointer&) = delete;
};

// A message box or dialog shows the arrow while the user answers it; afterwards the wait pointer
// comes back if it was there, for the work that goes on.
class ArrowWhileAsking {
public:
  ArrowWhileAsking();
  ~ArrowWhileAsking();
  ArrowWhileAsking(const ArrowWhileAsking&) = delete;
  ArrowWhileAsking& operator=(const ArrowWhileAsking&) = delete;

private:
  bool busy;
};
