#pragma once
// A fetch as steps, so that a driver can run several at once on the library's
// multi interface: BeginAttempt sets up an attempt on a handle, the driver
// performs it, EndAttempt takes the library's result and says whether another
// attempt follows. CFileTransfer (a file) and CTextTransfer (a lookup reply,
// a document, the licence) are the two kinds; each holds every rule of its
// kind of fetch once, and the blocking fetches (FileFromUrl, CStringFromUrl)
// are these steps with one perform each.

#include <curl/curl.h>

class CTransferSteps {
public:
    virtual ~CTransferSteps() = default;

    // Sets up the next attempt on hCurl (the same handle for every attempt of
    // the fetch). False when the fetch has ended instead (Result()).
    virtual bool BeginAttempt(CURL* hCurl) = 0;
    // The library's result of the attempt in flight. True when another
    // attempt is due (BeginAttempt again); false when the fetch has ended.
    virtual bool EndAttempt(CURLcode eResult) = 0;
    // Ends the fetch at once as cancelled (42), without a log line.
    virtual void Cancel() = 0;

    virtual bool IsFinished() const = 0;
    // 0 once the fetch has succeeded; else the code of its failure (42
    // cancelled). Meaningful once finished.
    virtual int Result() const = 0;
};
