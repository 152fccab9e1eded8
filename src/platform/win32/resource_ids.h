#pragma once

// The ids of the program's own resources, shared by app.rc and the code that loads them, so
// both are plain macros. The manifest has no id here: the system looks for it at 1.
#define ZELK_IDI_APP 1
