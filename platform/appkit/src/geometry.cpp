/*
 * Converts between floating-point NSRect and integer QRect; toward QRect each field rounds to
 * nearest with halves away from zero, so 10.5 becomes 11.
 */
#include "appkit/geometry.h"

#include <cmath>

QRect NSRectToQRect(const NSRect &rect)
{
    return QRect(static_cast<int>(std::lround(rect.origin.x)), static_cast<int>(std::lround(rect.origin.y)),
                 static_cast<int>(std::lround(rect.size.width)),
                 static_cast<int>(std::lround(rect.size.height)));
}

NSRect NSRectFromQRect(const QRect &rect)
{
    return NSMakeRect(rect.x(), rect.y(), rect.width(), rect.height());
}
