// SourceCallListener: told by a stream buffer before each call into the
// caller's file operations. Such a call may take as long as the source
// takes (a disc spinning up, a network, a test's gate), so a parser that
// holds back work for others until a convenient moment does it now.
#ifndef PSREADER_SOURCE_SOURCE_CALL_LISTENER_H
#define PSREADER_SOURCE_SOURCE_CALL_LISTENER_H

namespace psreader {

class SourceCallListener {
public:
    virtual void BeforeSourceCall() = 0;

protected:
    ~SourceCallListener() = default;
};

}  // namespace psreader

#endif
