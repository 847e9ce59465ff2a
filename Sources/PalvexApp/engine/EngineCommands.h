// The commands views may send, one small interface per concern: production hands the concern
// objects themselves, tests hand fakes of the few they use.
#pragma once

class LatencyCommands;
class LiveCommands;
class ProfileCommands;
class ProfileEditCommands;
class PublicIPCommands;
class RoutingCommands;
class RunCommands;
class SubscriptionCommands;
class TakeoverCommands;

struct EngineCommands {
    TakeoverCommands &takeover;
    RoutingCommands &routing;
    LatencyCommands &latency;
    PublicIPCommands &publicIP;
    LiveCommands &live;
    ProfileCommands &profiles;
    ProfileEditCommands &edits;
    SubscriptionCommands &subscriptions;
    RunCommands &run;
};
