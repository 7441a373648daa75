#include "network_sets.hpp"

#include "parameter_root.hpp"

namespace so2w {

NetworkSet net1(net1_limits);
NetworkSet net2(net2_limits);
NetworkSet net3(net3_limits);
NetworkSet net_dms1(net_dms1_limits);
NetworkSet net_dms2(net_dms2_limits);
NetworkSet net_dms3(net_dms3_limits);

void net_read1() { load_from_parameter_root(net1); }
void net2_read() { load_from_parameter_root(net2); }
void net3_read() { load_from_parameter_root(net3); }
void net_read_dms() { load_from_parameter_root(net_dms1); }
void net_read_dms3() { load_from_parameter_root(net_dms2); }
void net_read_dms3b() { load_from_parameter_root(net_dms3); }

void forward1(int k, const double* x, double* y) { forward_network(net1, k, x, y); }
void forward(int k, const double* x, double* y) { forward_network(net2, k, x, y); }
void forward3(int k, const double* x, double* y) { forward_network(net3, k, x, y); }
void forward_dms(int k, const double* x, double* y) { forward_network(net_dms1, k, x, y); }
void forward_dms3(int k, const double* x, double* y) { forward_network(net_dms2, k, x, y); }
void forward_dms3b(int k, const double* x, double* y) { forward_network(net_dms3, k, x, y); }

}  // namespace so2w
