#pragma once
// What the dispatch asks of the layers around it: how new sessions are made, what paging asks of
// the page, the worker's own input-language record, what a candidate choice asks and the sides
// of the key path (replies, pages, windows, workers). Handed to each dispatch call by whoever
// runs the lifecycle worker; all outlive it.

namespace Global {
struct SessionSides;
}

namespace lifecycle {

class SessionMakers;
class NavigationSide;
class SelectionSide;
struct WorkerState;

struct DispatchSides {
    SessionMakers& sessions;
    NavigationSide& pages;
    WorkerState& worker;
    SelectionSide& selection;
    const Global::SessionSides& session_sides;
};

}  // namespace lifecycle
