/*
 * Maps each status code declared in sec_item.h to one fixed English sentence. The reserved pointer
 * is ignored.
 */
#include "security/sec_item.h"

std::optional<std::string> SecCopyErrorMessageString(OSStatus status, void * /*reserved*/)
{
    switch (status) {
    case errSecSuccess:
        return "No error.";
    case errSecUnimplemented:
        return "The keychain does not support this operation.";
    case errSecParam:
        return "A keychain call was given an invalid parameter.";
    case errSecAllocate:
        return "The keychain ran out of memory.";
    case errSecInternalComponent:
        return "The secret store failed to carry out the request.";
    case errSecNotAvailable:
        return "No secret store is available.";
    case errSecDuplicateItem:
        return "The item already exists in the keychain.";
    case errSecItemNotFound:
        return "The item could not be found in the keychain.";
    case errSecInteractionNotAllowed:
        return "The secret store is locked.";
    case errSecDecode:
        return "The keychain could not decode the item.";
    // Codes from other subsystems give nullopt, so the caller can fall back to showing the number.
    default:
        return std::nullopt;
    }
}
