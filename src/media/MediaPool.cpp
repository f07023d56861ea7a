#include "media/MediaPool.h"

#include "core/base/Log.h"

#include <algorithm>

namespace taviro {

bool MediaPool::load(const std::string& path)
{
    LOG_E << "MediaPool: cannot load " << path << ": media files are not available in this build";
    return false;
}

bool MediaPool::unload(const std::string& path)
{
    (void)path;
    return false;
}

void MediaPool::addUser(MediaPoolUser* user)
{
    if (user && std::find(users_.begin(), users_.end(), user) == users_.end())
        users_.push_back(user);
}

void MediaPool::removeUser(MediaPoolUser* user)
{
    auto it = std::find(users_.begin(), users_.end(), user);
    if (it != users_.end())
        users_.erase(it);
}

}  // namespace taviro
