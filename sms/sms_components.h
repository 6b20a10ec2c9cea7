// sms_components.h - the SMS gateway's objects for the application: the
// sent-details store and the status publisher holder, in place of the
// service core's stand-ins.
#pragma once

#include "service/app_components.h"

// InstallSmsComponents - set the factory's SMS entries.
void InstallSmsComponents(AppComponentFactory &factory);
