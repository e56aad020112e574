// A call run once on a later turn of the event loop, however often it is asked for before
// then: several changes made in one go lead to one rebuild.
#pragma once

#include <utility>

#include <QMetaObject>
#include <QObject>

namespace orvallo {

// `pending` belongs to the caller (one flag per kind of call) and is set until the call runs.
template <class Action>
void postOnce(QObject* context, bool& pending, Action action) {
  if (pending) return;
  pending = true;
  QMetaObject::invokeMethod(
      context,
      [&pending, action = std::move(action)] {
        pending = false;
        action();
      },
      Qt::QueuedConnection);
}

}  // namespace orvallo
