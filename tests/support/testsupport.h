// SPDX-License-Identifier: MIT
#pragma once

// What the test programs share: test pictures and forged JPEGs, picture
// comparison, memory growth, the window driver, the simulated camera, video
// files read back with ffprobe and ffmpeg, and tests that cannot run.
#include "cannotrun.h"
#include "closedport.h"
#include "commandrunner.h"
#include "imagedifference.h"
#include "memorygrowth.h"
#include "simulatedcamera.h"
#include "testclock.h"
#include "testpictures.h"
#include "videoprobe.h"
#include "windowdriver.h"

#include "jpegencoding.h"
