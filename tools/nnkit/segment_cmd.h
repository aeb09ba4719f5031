// nnkit segment: one box row of a 200-dpi page cut as the fill-in judges cut it.
#pragma once

namespace pw::nnkit {

// argv[2..]: --page PAGE.pgm [--red RED.pgm] --boxes "x,y,w,h;..." --out DIR. Boxes are page
// pixels of page 0 (no shift, no resize step). Writes DIR/k.pgm and DIR/k.mask.pgm and prints
// "k width height" per picture. 0 done; 3 bad usage or unreadable input.
int segmentCommand(int argc, char** argv);

}  // namespace pw::nnkit
