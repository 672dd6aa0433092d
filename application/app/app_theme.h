#pragma once
// The application's one visual theme: a light Material theme in the brand
// blue, with filled grey fields in rounded blue outlines and rounded blue
// buttons with white text.

#include "material/theme_data.h"

class AppTheme {
public:
    AppTheme() = delete;

    // A new theme value on every call.
    static ThemeData lightTheme();
};
