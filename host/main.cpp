#include "appkit/application.h"
#include "font_config_warm_up.h"
#include "termination_signals.h"
#include "vpn_backend_choice.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const FontConfigWarmUp fonts;
    installChosenVpnBackend();
    // Made here, before NSApplicationMain, so that the signals have a loop to
    // wake; NSApplicationMain runs the application it finds.
    QApplication application(argc, argv);
    TerminationSignals termination([] { NSApp->terminate(); });
    return NSApplicationMain(argc, argv);
}
