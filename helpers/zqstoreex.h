// zqstoreex.h - GetStoreEx, the process-wide store object.
//
// The program makes one store client object (izqstoreex_c, declared by the
// store library) at start-up and publishes it with SetStoreEx.
#pragma once

#include "platform/storeclient/zqstoreex.h"

// GetStoreEx - the process-wide store object (null until published).
izqstoreex_c *GetStoreEx();
// SetStoreEx - publish it (owned by the caller, who keeps it for the life of the process).
void SetStoreEx(izqstoreex_c *store);
