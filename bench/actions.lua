-- One step action on step 0 of many workshops: BENCH_ROUTE "field" sends
-- update_field, "candidates" sends regenerate_candidates with a blank model (the
-- fixed templates, no model call). Thread t of BENCH_THREADS takes workshops
-- t, t + BENCH_THREADS, ... of BENCH_WORKSHOPS in turn, so that the notes that
-- each regeneration appends spread over many files and the workshops keep
-- their size through a round. Run wrk with as many threads as connections.
local prefix = os.getenv("BENCH_ID_PREFIX") or "ws-ba0000"
local route = os.getenv("BENCH_ROUTE") or "field"
local threads = tonumber(os.getenv("BENCH_THREADS") or "1")
local workshops = tonumber(os.getenv("BENCH_WORKSHOPS") or "1")
local next_index = 0

function setup(thread)
  thread:set("first", next_index)
  next_index = next_index + 1
end

function init(args)
  local body
  if route == "candidates" then
    body = '{"action":"regenerate_candidates","engine":{"model":""}}'
  else
    body = '{"action":"update_field","key":"目标用户","value":"夜班护士"}'
  end
  action_requests = {}
  for index = first, workshops - 1, threads do
    local id = prefix .. string.format("%02x", index)
    action_requests[#action_requests + 1] = wrk.format(
        "POST", "/api/workshops/" .. id .. "/steps/0/action",
        { ["Content-Type"] = "application/json" }, body)
  end
  turn = 0
end

function request()
  turn = turn % #action_requests + 1
  return action_requests[turn]
end
