#pragma once

// The application's main menu: "oarly" and "Edit" with the editing commands, which act on
// the focused text field of a dialog (the coach PIN fields).
void installEditMenu();
