#include "appkit/application.h"
#include "vpn_backend_choice.h"

int main(int argc, char *argv[])
{
    installChosenVpnBackend();
    return NSApplicationMain(argc, argv);
}
