// SPDX-License-Identifier: MIT
#pragma once

class QString;

// Flushes the file's data to the disk (fsync).
bool syncFile(const QString &path);

// Flushes the folder that holds the path, so that a file made, renamed or
// removed there stays so after a power cut.
bool syncFolderOf(const QString &path);
