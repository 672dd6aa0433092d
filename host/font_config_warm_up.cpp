#include "font_config_warm_up.h"

#include <fontconfig/fontconfig.h>

// fontconfig loads its configuration once per process, thread-safely; Qt's
// font database then finds it loaded.
FontConfigWarmUp::FontConfigWarmUp()
    : thread_([] { FcInit(); })
{
}

FontConfigWarmUp::~FontConfigWarmUp()
{
    thread_.join();
}
