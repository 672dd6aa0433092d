#pragma once
// The errors the VPN system gives: a code and a text meant for people.

#include <string>

enum NEVPNErrorCode : int {
    NEVPNErrorConfigurationInvalid = 1,
    NEVPNErrorConfigurationDisabled = 2,
    NEVPNErrorConnectionFailed = 3,
    NEVPNErrorConfigurationStale = 4,
    NEVPNErrorConfigurationReadWriteFailed = 5,
    NEVPNErrorConfigurationUnknown = 6,
};

class NEVPNError {
public:
    NEVPNError(NEVPNErrorCode code, std::string description)
        : code_(code)
        , description_(std::move(description))
    {
    }
    NEVPNErrorCode code() const { return code_; }
    const std::string &localizedDescription() const { return description_; }

private:
    NEVPNErrorCode code_;
    std::string description_;
};
