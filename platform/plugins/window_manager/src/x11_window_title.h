#pragma once
// Gives a window an empty title on the X server. Qt's X11 platform puts the
// program's name in place of an empty title, so the window manager would show
// a title the application never set.

class QWindow;

// Does nothing on other platforms and for a window not created on the X server yet.
void clearX11WindowTitle(QWindow *window);
