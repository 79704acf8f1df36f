// What a program of the update engine shows of a run: message boxes, the status line, the
// file-count range and the transfer notices; and its stop request. Each program hands the engine
// its own reporter; the engine calls it on the worker thread. Every default does nothing.
#pragma once

#include <string>

class IUpdateReporter
{
public:
    virtual ~IUpdateReporter() = default;

    // A message box of the run (CP949 text), shown modally before the run goes on.
    virtual void ShowMessage(const std::string& /*text*/) {}
    // The status line (CP949 text).
    virtual void SetStatus(const std::string& /*text*/) {}
    // The file-count progress range 0 ... count, position 0.
    virtual void SetFileRange(int /*count*/) {}

    // Transfer notices, in this order for each file: before (its size in bytes), after each block
    // (the block's byte count), after the file.
    virtual void OnBeforeTransfer(long long /*size*/) {}
    virtual void OnTransferBytes(long long /*count*/) {}
    virtual void OnAfterTransfer() {}

    // True once the run is to stop; a transfer in progress is cut short.
    virtual bool StopRequested() const { return false; }
};
