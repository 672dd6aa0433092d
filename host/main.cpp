#include "font_config_warm_up.h"
#include "program_end.h"
#include "vpn_backend_choice.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const FontConfigWarmUp fonts;
    installChosenVpnBackend();
    // Made here, before NSApplicationMain, so that the signals have a loop to
    // wake; NSApplicationMain runs the application it finds.
    QApplication application(argc, argv);
    return runProgram(argc, argv);
}
