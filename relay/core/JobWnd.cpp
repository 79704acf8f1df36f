/*
 * Holds one process-wide job factory, made on first use, and makes job windows through it, giving
 * nullptr while no factory is set.
 */
#include "relay/core/JobWnd.h"

namespace {

JobFactory& Factory()
{
    static JobFactory factory;
    return factory;
}

} // namespace

void SetJobFactory(JobFactory factory)
{
    Factory() = std::move(factory);
}

std::unique_ptr<CJobWnd> CreateJobWindow(JobClass jobClass, HWND owner)
{
    if (!Factory())
        return nullptr;
    return Factory()(jobClass, owner);
}
