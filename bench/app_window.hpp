#pragma once

namespace kiv::bench {

// The signer's steps in a real window with real key and mouse events; prints a Markdown table
// of the longest event-loop gap of each step. Needs a desktop with a window manager and xdotool.
int windowSteps(int argc, char** argv);

}  // namespace kiv::bench
