#pragma once
// Window geometry and window style values, as AppKit names them.
//
// Coordinates are Qt's screen coordinates (origin at the top left of the
// virtual desktop, y growing downwards); AppKit's start at the bottom left, but
// nothing here mixes the two.

#include <QRect>

using CGFloat = double;

struct NSPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    bool operator==(const NSPoint &) const = default;
};

struct NSSize {
    CGFloat width = 0;
    CGFloat height = 0;
    bool operator==(const NSSize &) const = default;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
    bool operator==(const NSRect &) const = default;
};

inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return NSRect{{x, y}, {width, height}};
}

// Rounded to whole pixels.
QRect NSRectToQRect(const NSRect &rect);
NSRect NSRectFromQRect(const QRect &rect);

using NSWindowStyleMask = unsigned long;
inline constexpr NSWindowStyleMask NSWindowStyleMaskBorderless = 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskTitled = 1UL << 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskClosable = 1UL << 1;
inline constexpr NSWindowStyleMask NSWindowStyleMaskMiniaturizable = 1UL << 2;
inline constexpr NSWindowStyleMask NSWindowStyleMaskResizable = 1UL << 3;
inline constexpr NSWindowStyleMask NSWindowStyleMaskFullSizeContentView = 1UL << 15;

enum NSBackingStoreType : unsigned long {
    NSBackingStoreRetained = 0,
    NSBackingStoreNonretained = 1,
    NSBackingStoreBuffered = 2,
};
