/*
 * Installs a handler that appends each error's text, restoring the replaced handler on
 * destruction.
 */
#include "async_testing/report_collector.h"

ReportCollector::ReportCollector()
{
    previous_ =
        setUnhandledErrorHandler([this](const std::exception_ptr &e) { texts.push_back(errorText(e)); });
}

ReportCollector::~ReportCollector()
{
    setUnhandledErrorHandler(previous_);
}
