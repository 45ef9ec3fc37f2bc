#include "Vst3/CStreamVST.h"

#include "Core/CErrorCode.h"
#include "pluginterfaces/base/ibstream.h"

using qel::dec;
using qel::getFullName;

long CInputStreamVST::read(void* data, int count) {
  if (!m_stream)
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputStreamVST_read_NoStream No host stream to read from.");
  if (count < 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputStreamVST_read_BadCount Invalid byte count %1 to read.", dec(count));
  if (count == 0)
    return 0;
  // A host stream may deliver fewer bytes than asked in one read: it is asked again until the
  // count is in or the stream ends (a read that delivers nothing).
  auto* into = static_cast<unsigned char*>(data);
  Steinberg::int32 total = 0;
  while (total < count) {
    Steinberg::int32 const asked = count - total;
    Steinberg::int32 done = 0;
    Steinberg::tresult result = m_stream->read(into + total, asked, &done);
    if (done < 0 || done > asked)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CInputStreamVST_readStreamed_BadCount The host stream reports %1 bytes read of %2 asked.",
                       dec(done), dec(asked));
    if (result != Steinberg::kResultOk || done == 0)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CInputStreamVST_read_Short The host stream delivered %1 of %2 bytes (result %3).",
                       dec(total + done), dec(count), dec(result));
    total += done;
  }
  return 0;
}

long CInputStreamVST::readStreamed(void* data, int& count) {
  int asked = count;
  count = 0;
  if (!m_stream)
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputStreamVST_read_NoStream No host stream to read from.");
  if (asked < 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputStreamVST_read_BadCount Invalid byte count %1 to read.", dec(asked));
  if (asked == 0)
    return 0;
  Steinberg::int32 done = 0;
  Steinberg::tresult result = m_stream->read(data, asked, &done);
  // The end of the stream is no error: the host reports it as a short read (some also as a
  // failing result with nothing read). A count outside what was asked is the host's fault.
  if (done < 0 || done > asked)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CInputStreamVST_readStreamed_BadCount The host stream reports %1 bytes read of %2 asked.",
                     dec(done), dec(asked));
  if (result != Steinberg::kResultOk && done != 0)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CInputStreamVST_read_Short The host stream delivered %1 of %2 bytes (result %3).",
                     dec(done), dec(asked), dec(result));
  count = done;
  return 0;
}

long COutputStreamVST::write(void const* data, int count) {
  if (!m_stream)
    return QEL_ERROR(0, getFullName(), "@qelstr_COutputStreamVST_write_NoStream No host stream to write to.");
  if (count < 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_COutputStreamVST_write_BadCount Invalid byte count %1 to write.", dec(count));
  if (count == 0)
    return 0;
  Steinberg::int32 done = 0;
  // The SDK's write takes a non-const buffer but does not change it.
  Steinberg::tresult result = m_stream->write(const_cast<void*>(data), count, &done);
  if (result != Steinberg::kResultOk || done != count)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_COutputStreamVST_write_Short The host stream took %1 of %2 bytes (result %3).", dec(done),
                     dec(count), dec(result));
  return 0;
}
