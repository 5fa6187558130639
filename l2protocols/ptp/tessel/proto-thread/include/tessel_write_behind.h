// Checkpoint records written behind: the owners whose record changed, each once, in the order
// they changed, until the writer gets to them a few a turn of the event loop. Each write is a
// round trip or two to the store, which the protocol thread would otherwise wait for where it
// stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "ptp_address.h"
#include "ptp_types.h"

// A port's peer, as its entry is found again when its record is written.
struct tessel_port_peer_key_type {
    uint32_t ifhandle = 0;
    ptp_address_type address{};
    bool operator<(const tessel_port_peer_key_type &o) const
    {
        return ifhandle != o.ifhandle ? ifhandle < o.ifhandle : ptp_address_compare(&address, &o.address) < 0;
    }
};

template <typename Key>
class tessel_write_behind_type {
public:
    // True when the key was not waiting already.
    bool mark_changed(const Key &key)
    {
        if (!waiting_.insert(key).second) {
            return false;
        }
        order_.push_back(key);
        return true;
    }
    // The owner went (its record with it): nothing is written for it.
    void mark_gone(const Key &key) { waiting_.erase(key); }
    bool nothing_waits() const { return order_.empty(); }
    void forget_all()
    {
        order_.clear();
        waiting_.clear();
    }
    // Takes waiting keys in order until write (true when it wrote a record) has written budget.
    template <typename Write>
    size_t write_some(size_t budget, Write write)
    {
        size_t written = 0;
        size_t taken = 0;
        for (; taken < order_.size() && written < budget; taken++) {
            if (waiting_.erase(order_[taken]) != 0 && write(order_[taken])) {
                written++;
            }
        }
        order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(taken));
        return written;
    }

private:
    std::vector<Key> order_;
    std::set<Key> waiting_;
};
