#pragma once
// Sends a catalogue body as the answer to a GET: byte ranges, streaming from
// disk, and the faults that the tests switch on.

#include <httplib.h>

#include <atomic>

#include "catalogue_files.h"
#include "service_faults.h"

// Fills `res` so that the HTTP library streams `body` to the client, shaped
// by `fault`. A stall or an endless body ends when bStopping becomes true or
// the client leaves.
void WriteBody(const httplib::Request& req, httplib::Response& res, CBody body,
               const CRequestFault& fault, const std::atomic<bool>& bStopping);
