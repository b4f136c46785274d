-- Step actions on one workshop (BENCH_ID): BENCH_ROUTE "vote" sends ideas_vote
-- on step 3, every connection for the same idea; "field" sends update_field on
-- step 1, each wrk thread on a label of its own. Every reply is counted by
-- wrk, so that the votes stored afterwards can be set beside the requests it
-- saw answered.
local id = os.getenv("BENCH_ID") or "ws-bc200000"
local route = os.getenv("BENCH_ROUTE") or "vote"
local next_index = 0

function setup(thread)
  thread:set("label", "标签" .. next_index)
  next_index = next_index + 1
end

function init(args)
  local path, body
  if route == "field" then
    path = "/api/workshops/" .. id .. "/steps/1/action"
    body = '{"action":"update_field","key":"' .. label .. '","value":"夜班护士"}'
  else
    path = "/api/workshops/" .. id .. "/steps/3/action"
    body = '{"action":"ideas_vote","text":"共享充电宝"}'
  end
  action_request = wrk.format("POST", path, { ["Content-Type"] = "application/json" }, body)
end

function request()
  return action_request
end
