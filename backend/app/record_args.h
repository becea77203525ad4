// Record arguments of page methods whose reading has rules of their own:
// the order requests are read by the decoders the LAN server uses too
// (controllers/order_requests.h), so both read a request alike. Every other
// record argument is read by its own JSON form (PageRecord).
#pragma once

#include "backend/app/bridge.h"
#include "backend/controllers/order_requests.h"

namespace qd::app {

template <>
struct PageRecord<controllers::SubmitKotRequest> {
  static Result<controllers::SubmitKotRequest> Read(const json::Json& j) {
    return controllers::DecodeSubmitKotRequest(j);
  }
};
template <>
struct PageRecord<controllers::GenerateInvoiceRequest> {
  static Result<controllers::GenerateInvoiceRequest> Read(const json::Json& j) {
    return controllers::DecodeGenerateInvoiceRequest(j);
  }
};
template <>
struct PageRecord<controllers::SubmitInvoiceRequest> {
  static Result<controllers::SubmitInvoiceRequest> Read(const json::Json& j) {
    return controllers::DecodeSubmitInvoiceRequest(j);
  }
};

}  // namespace qd::app
