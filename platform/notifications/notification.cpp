// notification.cpp - the notification object (see notifications.h).
#include "platform/notifications/notifications.h"

#include <new>

namespace {

class CNotification : public INotification {
public:
    HRESULT Init(const NotificationData *, const char16_t *, int) override { return E_NOTIMPL; }
    HRESULT Prepare() override { return E_NOTIMPL; }
    HRESULT Queue() override { return E_NOTIMPL; }
    HRESULT GetMailFile(std::u16string &path) override
    {
        path.clear();
        return E_NOTIMPL;
    }
};

}  // namespace

INotification *GetNewNotification() { return new (std::nothrow) CNotification(); }

void DeleteNotification(INotification *notification) { delete notification; }
