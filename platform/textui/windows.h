// The procedural part of the kit, used by the installer: framed windows with
// colour sets, text output that scrolls, a one-row status line window, entry
// screens with fields, prompts, pictures and a key table that yields command
// numbers, pick lists, and the help window. Each runs its own key loop on the
// display and returns a command.
#pragma once

#include "platform/textui/entry_screen.h"
#include "platform/textui/framed_window.h"
#include "platform/textui/help_window.h"
#include "platform/textui/pick_list.h"
#include "platform/textui/status_line_window.h"
#include "platform/textui/window_input.h"
