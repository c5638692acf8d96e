// SPDX-License-Identifier: MIT
#include "recorder/recovery/backgroundrepair.h"

#include "recorder/recovery/recordingrepair.h"

// cancelled and finished are declared before worker, so they are initialised before the thread
// starts.
BackgroundRepair::BackgroundRepair(const QDir &folder)
    : worker([this, folder] {
        repairUnfinishedRecordings(folder, &cancelled);
        finished = true;
    })
{
}

BackgroundRepair::~BackgroundRepair()
{
    // Set before the join, so a repair under way can stop early.
    cancelled = true;
    worker.join();
}
