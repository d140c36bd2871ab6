#pragma once
// A machine's folders as the lifecycle's cluster decisions see them (instance::ClusterFacts),
// for the tests of those decisions.
#include "Decide.h"

#include <map>
#include <set>
#include <string>

// A machine's folders as the decisions see them.
struct World {
    std::set<std::string> clusters;                  // bases holding pgdata/PG_VERSION
    std::map<std::string, instance::Record> records; // outside clusters' records
    std::map<std::string, std::string> folders;      // folder → its backend.conf's cluster_base
    bool reaches = true;
    std::map<std::string, std::string> closed;       // bases this user may not look into → their owner
    std::set<std::string> sharingDb;                 // folders whose db/ leads where this folder's does
    std::map<std::string, instance::LeftAtBase> left; // what lies at bases holding no cluster

    instance::ClusterFacts facts(const std::string& data, const std::string& identity, const std::string& storedBase,
                                 const std::string& outbox = {}) const
    {
        instance::ClusterFacts f;
        f.data = data;
        f.identity = identity;
        f.storedBase = storedBase;
        f.outbox = outbox;
        f.freshName = "0123456789abcdef";
        f.hasCluster = [this](const std::string& b) { return clusters.count(b) > 0; };
        f.serviceReaches = [this] { return reaches; };
        f.record = [this](const std::string& b) {
            const auto it = records.find(b);
            return it == records.end() ? instance::Record{} : it->second;
        };
        f.isThisFolder = [data](const std::string& p) { return p == data; };
        f.pathExists = [this](const std::string& p) {
            const std::string conf = "/backend.conf";
            if (p.size() > conf.size() && p.compare(p.size() - conf.size(), conf.size(), conf) == 0)
                return folders.count(p.substr(0, p.size() - conf.size())) > 0;
            return folders.count(p) > 0;
        };
        f.baseOf = [this](const std::string& folder) {
            const auto it = folders.find(folder);
            return it == folders.end() ? std::string() : it->second;
        };
        f.closedTo = [this](const std::string& b) {
            const auto it = closed.find(b);
            return it == closed.end() ? std::string() : it->second;
        };
        f.sharesDb = [this](const std::string& folder) { return sharingDb.count(folder) > 0; };
        f.leftAt = [this](const std::string& b) {
            const auto it = left.find(b);
            return it == left.end() ? instance::LeftAtBase{} : it->second;
        };
        f.user = "owner";
        return f;
    }
};
