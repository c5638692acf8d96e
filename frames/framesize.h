// SPDX-License-Identifier: MIT
#pragma once

// The size of the picture shown and of every recorded frame.
constexpr int FrameWidth = 320;
constexpr int FrameHeight = 240;

// The display buffer's size: 32-bit pixels of a 320x256 frame, room for the
// 320x240 one. Frames whose pixels do not fit are decoded smaller.
constexpr int DisplayBufferSize = 320 * 256 * 4;

// Pictures of more pixels than 8K UHD are refused undecoded: no camera sends
// them, and a forged header would cost memory and time for every frame.
constexpr long long MaxSourcePixels = 7680LL * 4320;
