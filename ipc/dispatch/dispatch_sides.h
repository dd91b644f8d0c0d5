#pragma once
// What the dispatch asks of the layers above it: how new sessions are made and what paging asks
// of the page. Handed to each dispatch call by whoever runs the lifecycle worker; both outlive it.

namespace lifecycle {

class SessionMakers;
class NavigationSide;

struct DispatchSides {
    SessionMakers& sessions;
    NavigationSide& pages;
};

}  // namespace lifecycle
