// Dates and times of the records views, in the interface language's locale and the local
// time zone: "December 13, 2026" / "2026年12月13日" and "3:04 PM" / "下午3:04".
#pragma once

#include <QString>

#include "platform/date.h"

namespace orvallo::records {

QString dateText(Date date);
QString timeText(Date date);

}  // namespace orvallo::records
