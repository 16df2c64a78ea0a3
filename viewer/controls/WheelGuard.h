#pragma once

class QWidget;

// Makes a value widget (combo box, spin box, slider) ignore the mouse wheel unless it
// has keyboard focus, and keeps the wheel from giving it focus, so wheeling down a
// long panel scrolls the panel instead of editing whatever passes under the pointer.
// The guard is a child of the widget and lives as long as it. GUI thread only.
void ignoreWheelUnlessFocused(QWidget* widget);
