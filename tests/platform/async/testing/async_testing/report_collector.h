#pragma once
// Collects the text of every unhandled error reported while it exists, in
// place of whatever handler was set before.

#include "async/exception.h"

#include <string>
#include <vector>

class ReportCollector {
public:
    ReportCollector();
    ~ReportCollector();
    ReportCollector(const ReportCollector &) = delete;
    ReportCollector &operator=(const ReportCollector &) = delete;

    std::vector<std::string> texts;

private:
    UnhandledErrorHandler previous_;
};
