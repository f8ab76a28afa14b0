// The subset of the Perfetto client library that lumagrid uses, under the library's own names.
#pragma once

#include "platform/perfetto/DataSource.h"
#include "platform/perfetto/DataSourceBase.h"
#include "platform/perfetto/Logging.h"
#include "platform/perfetto/TraceProtos.h"
#include "platform/perfetto/Tracing.h"
