// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort();
