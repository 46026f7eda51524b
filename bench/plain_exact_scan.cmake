# Job 5's yardstick as a whole command: the plain one-pass scan of the sorted
# stream over a query file (no library of ours, as a user would write it).
add_executable(plain_exact_scan plain_exact_scan.cpp)
