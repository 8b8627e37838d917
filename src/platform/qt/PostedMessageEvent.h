// A window message posted from any thread, carried to the UI thread as a Qt event.
#pragma once

#include <QEvent>
#include <cstdint>

class PostedMessageEvent : public QEvent {
public:
    static QEvent::Type EventType() {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    PostedMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
        : QEvent(EventType()), message(message), wParam(wParam), lParam(lParam) {}

    const uint32_t message;
    const uintptr_t wParam;
    const intptr_t lParam;
};
