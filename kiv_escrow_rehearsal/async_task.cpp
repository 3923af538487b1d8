#include "kiv_escrow_rehearsal/async_task.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace kiv::async {

void post(std::function<void()> fn) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) std::terminate();  // no event loop could ever run fn
  QMetaObject::invokeMethod(application, std::move(fn), Qt::QueuedConnection);
}

}  // namespace kiv::async
