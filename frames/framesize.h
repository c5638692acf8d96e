#pragma once

// The size of the picture shown and of every recorded frame.
constexpr int FrameWidth = 320;
constexpr int FrameHeight = 240;
