#pragma once

class QString;
class QWidget;

// The window can be maximised and restored, but its border does not resize
// it: on X11 the window manager is told so in the Motif hints, which Qt
// itself always writes with "resize" allowed. Elsewhere (native Wayland)
// there is no such hint: the border resizes the window there, and the
// controls keep their places. Call once the native window exists and before
// it is shown, so the window manager reads the hints when it maps it.
void KeepBorderFromResizing(QWidget& window);

// On X11, asks the window manager to activate the window on behalf of the
// launcher whose startup id a later start handed on: the request carries
// the time of the user's launch that the id holds ("..._TIME<stamp>"), by
// which window managers decide whether the window may take the focus; and
// the launcher's startup feedback (a busy pointer, a "starting" entry) is
// ended. Returns false where this does not apply (not X11, no time stamp);
// the caller then asks Qt.
bool ActivateForLauncher(QWidget& window, const QString& startupId);
