#pragma once
// What the key path, the page view and the replies ask of the layers above: the records' sides,
// the client pipes and the page view's services. The server builds one set at start-up and
// hands it to whoever runs the lifecycle worker's tasks; tests build their own with fakes.

#include "session/global/global_state.h"

namespace candidate_view {
class PageViewServices;
}

namespace Global {

class ClientSide;

// The records' window side and workers, with the client pipes and the page view's services.
// All outlive every call they are handed to.
struct SessionSides : RecordSides {
    ClientSide& client;
    const candidate_view::PageViewServices& page_view;
};

}  // namespace Global
