/*
 * Puts a string behind a scripted host file and keeps a record of the calls made to it. The
 * constructor registers this object as the file's observer, so each reported call arrives in
 * onHostFileCall, is turned into a HostCallRecord and joins calls_ in order. The setters for
 * failures and counts only change the file's script.
 */
#include "support/scripted_file.h"

#include <algorithm>
#include <sstream>

namespace kttest {

// The status must match as well, then just the fields that belong to the kind of call.
bool HostCallRecord::operator==(const HostCallRecord &other) const {
    if (call != other.call || status != other.status) return false;
    switch (call) {
        case HostCall::Read: return size == other.size && result == other.result;
        case HostCall::Seek: return offset == other.offset;
        case HostCall::Tell: return result == other.result;
    }
    return false;
}

HostCallRecord ReadCall(uint32_t count) { return {HostCall::Read, KT_LOCAL_BUFFER_SIZE, 0, count}; }

HostCallRecord SeekCall(uint32_t offset) { return {HostCall::Seek, 0, offset}; }

HostCallRecord TellCall(uint32_t position) { return {HostCall::Tell, 0, 0, position}; }

HostCallRecord Failed(HostCallRecord record) {
    // Equality includes the status, so a call expected to fail matches only one that returned -1.
    record.status = -1;
    return record;
}

std::string Describe(const std::vector<HostCallRecord> &calls) {
    std::ostringstream out;
    for (const HostCallRecord &c : calls) {
        switch (c.call) {
            case HostCall::Read: out << "read(" << c.size << ")->" << c.result; break;
            // The record keeps no origin, so the 0 is fixed text.
            case HostCall::Seek: out << "seek(0," << c.offset << ")"; break;
            case HostCall::Tell: out << "tell->" << c.result; break;
        }
        if (c.status != 0) out << "!";
        out << " ";
    }
    return out.str();
}

// file_ receives a pointer into data_, so data_ must be declared before it in the class: members
// are initialised in order of declaration.
ScriptedFile::ScriptedFile(std::string data)
    : data_(std::move(data)),
      file_(reinterpret_cast<const uint8_t *>(data_.data()), data_.size(), kthost::HostScript{}) {
    file_.setObserver(this);
}

size_t ScriptedFile::countOf(HostCall call) const {
    return static_cast<size_t>(
        std::count_if(calls_.begin(), calls_.end(), [call](const HostCallRecord &r) { return r.call == call; }));
}

void ScriptedFile::append(const std::string &more) {
    data_ += more;
    // Growing the string may move its bytes, so the file needs the new address as well as the new
    // length.
    file_.setData(reinterpret_cast<const uint8_t *>(data_.data()), data_.size());
}

void ScriptedFile::setReportedReadCount(uint32_t count) {
    file_.script().overstates = true;
    file_.script().overstatedCount = count;
}

void ScriptedFile::failCall(HostCall call, size_t index) {
    file_.script().failures.push_back({call, static_cast<uint32_t>(index), false});
}

void ScriptedFile::onHostFileCall(const kthost::HostFileCall &call) {
    HostCallRecord record{call.kind};
    record.status = call.status;
    switch (call.kind) {
        case HostCall::Read:
            // `argument` is the size for a read and the offset for a seek.
            record.size = call.argument;
            record.result = call.result;
            break;
        case HostCall::Seek: record.offset = call.argument; break;
        case HostCall::Tell: record.result = call.result; break;
    }
    calls_.push_back(record);
}

}  // namespace kttest
