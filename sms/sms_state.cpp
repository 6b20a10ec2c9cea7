// sms_state.cpp - the shared state of one SMS job.
#include "sms/sms_state.h"

#include <cstdio>

void CSmsState::Release()
{
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (!detailsFile.empty())
        std::remove(detailsFile.c_str());
    delete this;
}
