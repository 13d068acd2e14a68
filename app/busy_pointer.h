#pragma once

// The mouse pointer of long operations. Shapes are set, not stacked: whichever busy period
// ends first puts the arrow back, and no override is left behind.
void showWaitPointer();
void showArrowPointer();
