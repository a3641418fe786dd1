// The automatic layouts an edit can ask for and the direction they grow in. They are the layout
// op's arguments, so they keep the ops' names; they sit here because the layouts below the ops
// take them too.
#pragma once

namespace norv::canvas::ops {

enum class LayoutAlgo { Tree, Layered, Grid };
enum class LayoutDirection { Right, Down };

}  // namespace norv::canvas::ops
